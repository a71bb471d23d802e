#include "cmd/transfer.h"

#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>

#include "client/deploy.h"

namespace orvex::cmd {
namespace {

constexpr std::string_view kWarn = "\u26a0\ufe0f  ";
constexpr std::string_view kDeployPath = "/api/edge-api/v1/projects/default/functions/deploy?slug=";

struct DownloadedFunction {
  std::string slug;
  std::vector<model::FileItem> files;
};

// Bundles of the newer layout name their files by absolute path; the target
// wants them relative to the function, so exactly one "/" goes.
std::vector<model::FileItem> toUploadFiles(std::vector<client::DownloadedFile> downloaded) {
  std::vector<model::FileItem> files;
  files.reserve(downloaded.size());
  for (auto& d : downloaded) {
    std::string name = std::move(d.Name);
    if (name.starts_with('/')) name.erase(0, 1);
    files.push_back(model::FileItem{std::move(name), std::move(d.Content)});
  }
  return files;
}

// The first file whose last path element is exactly "index.ts".
std::optional<std::string> findEntrypoint(const std::vector<model::FileItem>& files) {
  for (const auto& f : files) {
    const auto slash = f.Name.rfind('/');
    std::string_view base = f.Name;
    if (slash != std::string::npos) base.remove_prefix(slash + 1);
    if (base == "index.ts") {
      std::string path = f.Name;
      if (path.starts_with('/')) path.erase(0, 1);
      return path;
    }
  }
  return std::nullopt;
}

// Step 2's output. Every function's lines form one block, and the blocks
// appear in function order however the extractions interleave: the first
// unfinished block is written out as its lines arrive, the later ones wait
// in memory until every block before them is complete.
class BlockPrinter {
 public:
  BlockPrinter(std::ostream& out, size_t count) : out_(out), blocks_(count) {}

  std::ostream& Block(size_t i) { return blocks_[i].text; }

  void Complete(size_t i) {
    blocks_[i].complete = true;
    Flush();
  }

  // Writes out what the blocks from the first unfinished one on allow.
  void Flush() {
    while (head_ < blocks_.size()) {
      Entry& entry = blocks_[head_];
      const std::string_view text = entry.text.view();
      out_ << text.substr(entry.written);
      entry.written = text.size();
      if (!entry.complete) return;
      entry.text = std::ostringstream();
      ++head_;
    }
  }

 private:
  struct Entry {
    std::ostringstream text;
    size_t written = 0;
    bool complete = false;
  };
  std::ostream& out_;
  std::vector<Entry> blocks_;
  size_t head_ = 0;
};

void printSlugList(std::ostream& out, std::string_view heading,
                   const std::vector<std::string>& slugs) {
  out << heading;
  for (const auto& s : slugs) out << "   - " << s << "\n";
}

// Step 1 with --all: the source's list, or std::nullopt after an early-exit line.
std::optional<std::vector<std::string>> listSlugs(std::ostream& out, const TransferSource& source) {
  const client::ApiResult result = source.list();
  if (result.error) {
    out << "❌ Failed to get functions list: " << result.error->message() << "\n";
    return std::nullopt;
  }
  if (result.status != 200) {
    out << "❌ Failed to get functions list (status code: " << result.status << ")\n"
        << result.body << "\n";
    if (source.list_hint) out << source.list_hint(result.status);
    return std::nullopt;
  }
  auto slugs = source.slugs(result.body);
  if (!slugs) {
    out << "❌ Failed to parse functions list: " << slugs.error().message() << "\n"
        << "Response: " << result.body << "\n";
    return std::nullopt;
  }
  if (slugs->empty()) {
    out << "❌ No functions found\n";
    return std::nullopt;
  }
  printSlugList(out, "✅ Found " + std::to_string(slugs->size()) + " function(s):\n", *slugs);
  return std::move(*slugs);
}

struct Fetched {
  std::vector<DownloadedFunction> downloaded;  // in list order
  std::vector<std::string> failed;
};

// Step 2. Bundles are fetched one after the other over the kept-alive
// connection; each one's extraction starts as soon as its source answers,
// and runs beside the fetches that follow, at most as many at once as the
// extractor allows.
Fetched fetchAll(std::ostream& out, const TransferSource& source,
                 const std::vector<std::string>& slugs, client::Extractor& extractor) {
  const size_t total = slugs.size();
  std::vector<std::optional<std::vector<model::FileItem>>> files(total);
  BlockPrinter blocks(out, total);
  auto collect = [&](client::ExtractionResult extracted) {
    std::ostream& block = blocks.Block(extracted.id);
    if (!extracted.files) {
      source.extraction_failed(block, extracted.files.error());
    } else if (extracted.files->empty()) {
      block << kWarn << "No files found\n";
    } else {
      const size_t count = extracted.files->size();
      files[extracted.id] = toUploadFiles(std::move(*extracted.files));
      block << "✅ Download successful (" << count << " file(s))\n";
    }
    blocks.Complete(extracted.id);
  };
  const auto serve = [&extractor] { extractor.Serve(); };
  for (size_t i = 0; i < total; ++i) {
    blocks.Block(i) << "\n[" << i + 1 << "/" << total << "] Downloading: " << slugs[i] << "\n";
    blocks.Flush();
    // A free slot first: a fetch takes its slot when it starts.
    while (extractor.pending() >= extractor.capacity()) collect(extractor.WaitForOne());
    const bool fetched = extractor.Receive(i, [&](const client::BodySink& sink) {
      return source.fetch(slugs[i], blocks.Block(i), sink, serve);
    });
    if (!fetched) blocks.Complete(i);
  }
  while (extractor.pending() > 0) collect(extractor.WaitForOne());

  Fetched fetched;
  for (size_t i = 0; i < total; ++i) {
    if (files[i]) {
      fetched.downloaded.push_back({slugs[i], std::move(*files[i])});
    } else {
      fetched.failed.push_back(slugs[i]);
    }
  }
  return fetched;
}

// Step 3: each function under its source slug; the number deployed.
size_t deployAll(std::ostream& out, const TransferOptions& options,
                 const std::vector<DownloadedFunction>& downloaded, const DeployFunc& deploy,
                 std::vector<std::string>& failed) {
  size_t succeeded = 0;
  for (size_t i = 0; i < downloaded.size(); ++i) {
    const DownloadedFunction& fn = downloaded[i];
    out << "\n[" << i + 1 << "/" << downloaded.size() << "] Deploying: " << fn.slug << "\n";
    auto entrypoint = findEntrypoint(fn.files);
    if (!entrypoint) {
      out << kWarn << "index.ts file not found\n";
      failed.push_back(fn.slug);
      continue;
    }
    std::string url = options.target_url;
    url.append(kDeployPath).append(client::EscapeComponent(fn.slug));
    const std::string& name = !options.all && !options.name.empty() ? options.name : fn.slug;
    const model::DeployMetadata metadata{*entrypoint, name, true};
    const client::ApiResult result = deploy(options.target_key, url, fn.slug, metadata, fn.files);
    if (result.error) {
      out << kWarn << "Deploy failed: " << result.error->message() << "\n";
      failed.push_back(fn.slug);
    } else if (result.status == 200 || result.status == 201) {
      out << "✅ Deploy successful\n";
      ++succeeded;
    } else {
      out << kWarn << "Deploy failed (status code: " << result.status << ")\n"
          << result.body << "\n";
      failed.push_back(fn.slug);
    }
  }
  return succeeded;
}

}  // namespace

client::ApiResult DeployToTarget(const std::string& key, const std::string& url,
                                 const std::string& slug, const model::DeployMetadata& metadata,
                                 const std::vector<model::FileItem>& files) {
  auto deployer = client::NewDeployClient(key, url);
  return deployer.Deploy(slug, metadata, files);
}

int RunTransfer(std::ostream& out, const TransferTexts& texts, const TransferSource& source,
                const TransferOptions& options, client::Extractor& extractor,
                const DeployFunc& deploy) {
  out << texts.header << texts.header_source << "   Target: " << options.target_url << "\n\n";

  // Step 1: which functions.
  std::vector<std::string> slugs;
  if (options.all) {
    out << texts.step1_all;
    auto listed = listSlugs(out, source);
    if (!listed) return 1;
    slugs = std::move(*listed);
  } else {
    out << texts.step1_single << "Function: " << options.slug << "\n";
    slugs.push_back(options.slug);
  }

  // Step 2: fetch everything before touching the target.
  out << texts.step2;
  Fetched fetched = fetchAll(out, source, slugs, extractor);
  if (fetched.downloaded.empty()) {
    out << "\n❌ All functions failed to download\n";
    return 1;
  }
  out << "\n✅ Successfully downloaded " << fetched.downloaded.size() << "/" << slugs.size()
      << " function(s)\n";

  // Step 3: deploy under the source slug.
  out << "\n📤 Step 3/3: Deploying to target instance...\n";
  std::vector<std::string> failed_deploy;
  const size_t succeeded = deployAll(out, options, fetched.downloaded, deploy, failed_deploy);

  // Summary.
  const size_t failed = fetched.failed.size() + failed_deploy.size();
  out << "\n" << std::string(50, '=') << "\n";
  out << (succeeded == slugs.size() ? texts.completed : texts.partial);
  out << texts.details;
  out << "   Total: " << slugs.size() << " function(s)\n"
      << "   Successful: " << succeeded << "\n"
      << "   Failed: " << failed << "\n";
  if (!fetched.failed.empty()) printSlugList(out, "\n❌ Failed to download:\n", fetched.failed);
  if (!failed_deploy.empty()) printSlugList(out, "\n❌ Failed to deploy:\n", failed_deploy);
  out << texts.summary_source << "   Target: " << options.target_url << "\n";
  return failed > 0 ? 1 : 0;
}

}  // namespace orvex::cmd
