/*
 * Keeps deployed functions and secret digests in maps guarded by one mutex and, when a data
 * directory is given, mirrors them to a JSON state file that is rewritten whole by an atomic
 * replace after every change. Open creates the directory and calls Load, which parses the state
 * and then sweeps coded-bundle files that no loaded function names. Each mutating method changes
 * the maps under the lock, calls Save, and puts the previous maps back when Save fails, so memory
 * never holds a change the disk lacks. Coded bundles are cached in coded_ and in files named by
 * slug and bundle digest. Redeploying or deleting a function drops both.
 */
#include "local_instance/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "local_instance/random.h"
#include "local_instance/sha256.h"

namespace orvex::instance {
namespace {

using nlohmann::json;

constexpr char kStateFile[] = "state.json";
// Coded bundles are kept as body-<slug>-<bundle digest>.<br|gz>: the name
// tells the content, so a file left over by an interrupted run is never
// mistaken for another bundle.
constexpr char kCodedPrefix[] = "body-";
// The codings SweepCoded and DropCoded walk. CodedPath gives "gzip", like any coding other than
// "br", the .gz suffix.
constexpr const char* kCodings[] = {"br", "gzip"};
// Load refuses a state whose format field differs from this, rather than reading an unknown
// layout.
constexpr int kStateFormat = 1;

// Wall-clock milliseconds, used for a function's created_at and updated_at.
int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Seconds precision in UTC. gmtime_r writes into a local struct instead of shared storage, and the
// 20-character result fits the 32-byte buffer.
std::string NowRfc3339() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Reads errno at the time of the call, so it must run before any other call can change errno.
base::Error Errno(const std::string& what) {
  return base::Error(what + ": " + std::strerror(errno));
}

// File contents are bytes, not necessarily UTF-8, so the state file keeps
// them in base64.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each full group of 3 bytes becomes 4 characters. A tail of 2 bytes gives three characters and
// one '=', and a tail of 1 byte gives two characters and "==".
std::string Base64Encode(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 input bytes reserve (6/3)*4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size so that inputs shorter than 2 bytes cannot make an unsigned
  // subtraction wrap.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 |
                 uint8_t(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kBase64[(n >> s) & 63]);
  }
  if (i < data.size()) {
    uint32_t n = uint32_t(uint8_t(data[i])) << 16;
    if (i + 1 < data.size()) n |= uint32_t(uint8_t(data[i + 1])) << 8;
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? kBase64[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Accepts only whole 4-character groups, with '=' allowed only in the last group at positions 2 or
// 3. Each '=' still shifts n by 6 so the decoded bytes stay aligned: one '=' drops the group's
// last byte, two drop the last two.
base::Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return base::Fail("bad base64 length");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t n = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // strchr also matches the alphabet's terminating NUL, which is why the next branch rejects c
      // == '\0' explicitly.
      const char* at = std::strchr(kBase64, c);
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
        n <<= 6;
      } else if (c != '\0' && at != nullptr && pad == 0) {
        n = n << 6 | uint32_t(at - kBase64);
      } else {
        return base::Fail("bad base64 character");
      }
    }
    out.push_back(char(n >> 16));
    if (pad < 2) out.push_back(char(n >> 8 & 255));
    if (pad < 1) out.push_back(char(n & 255));
  }
  return out;
}

// Owns a descriptor and closes it once. Copying is deleted so two owners cannot close the same
// number, and release hands the descriptor over so a caller can check close's result.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Replaces dir/name with `content` so that a reader sees either the old or
// the new file, never a part: write a private temporary file next to it,
// flush it to disk, rename it over the old one, flush the directory.
base::Result<void> WriteFileAtomically(const std::string& dir, const std::string& name,
                                       const std::string& content) {
  const std::string path = dir + "/" + name;
  // The temporary file sits in the same directory so rename stays within one file system. Its
  // leading dot gives coded-body temporaries the ".body-" prefix that SweepCoded removes.
  std::string temp = dir + "/." + name + ".XXXXXX";
  UniqueFd fd(mkstemp(temp.data()));  // mode 0600
  if (fd.get() < 0) return base::Fail(Errno("cannot create " + temp));
  // Builds the error before unlink, which could overwrite errno, and removes the temporary file so
  // no partial copy is left behind.
  auto fail = [&](const std::string& what) {
    base::Error error = Errno(what);
    unlink(temp.c_str());
    return base::Fail(std::move(error));
  };
  // Loops because write may store fewer bytes than asked or be interrupted before writing any.
  for (size_t written = 0; written < content.size();) {
    ssize_t n = write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write " + temp);
    written += static_cast<size_t>(n);
  }
  if (fsync(fd.get()) != 0) return fail("cannot flush " + temp);
  // Closed through release so the destructor does not close it a second time, and so a deferred
  // write error reported by close is not lost.
  if (close(fd.release()) != 0) return fail("cannot close " + temp);
  if (rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace " + path);
  // Flushing the directory makes the rename itself durable. The file has already been replaced, so
  // a failure here does not change the result.
  UniqueFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) fsync(dir_fd.get());
  return {};
}

// The whole regular file at `path` (a symbolic link is not followed), or
// nullopt when it cannot be read.
std::optional<std::string> ReadRegularFile(const std::string& path) {
  // O_NOFOLLOW makes open fail on a symbolic link. fstat on the open descriptor checks the very
  // file that is then read.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Sized from fstat. If the file shrinks while being read, read returns 0 and the result is
  // nullopt.
  std::string content(static_cast<size_t>(st.st_size), '\0');
  for (size_t done = 0; done < content.size();) {
    ssize_t n = read(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return content;
}

// Allows only letters, digits, '-' and '_', and rejects the empty text. Slugs and digests
// therefore cannot contain '/' or '.', which keeps coded paths inside the data directory.
bool IsFileNameSafe(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The API fields plus each file's name and base64 content. File contents are not guaranteed to be
// UTF-8, and JSON dumping throws on invalid UTF-8.
json StateFunction(const FunctionRecord& function) {
  json out = json(ToJson(function));
  json files = json::array();
  for (const auto& file : function.files)
    files.push_back({{"name", file.name}, {"content_base64", Base64Encode(file.content)}});
  out["files"] = std::move(files);
  return out;
}

// at() throws on a missing key and get() throws on a wrong type. Load catches those as
// json::exception; only base64 errors come back as a Result.
base::Result<FunctionRecord> FunctionFromState(const json& in) {
  FunctionRecord f;
  f.id = in.at("id").get<std::string>();
  f.slug = in.at("slug").get<std::string>();
  f.name = in.at("name").get<std::string>();
  f.status = in.at("status").get<std::string>();
  f.version = in.at("version").get<int32_t>();
  f.created_at = in.at("created_at").get<int64_t>();
  f.updated_at = in.at("updated_at").get<int64_t>();
  f.verify_jwt = in.at("verify_jwt").get<bool>();
  f.import_map = in.at("import_map").get<bool>();
  f.entrypoint_path = in.at("entrypoint_path").get<std::string>();
  f.import_map_path = in.at("import_map_path").get<std::string>();
  f.ezbr_sha256 = in.at("ezbr_sha256").get<std::string>();
  for (const auto& file : in.at("files")) {
    auto content = Base64Decode(file.at("content_base64").get<std::string>());
    if (!content) return base::Fail(content.error());
    f.files.push_back({file.at("name").get<std::string>(), std::move(*content)});
  }
  return f;
}

}  // namespace

// ordered_json keeps the keys in the order written here.
nlohmann::ordered_json ToJson(const FunctionRecord& f) {
  return {{"id", f.id},
          {"slug", f.slug},
          {"name", f.name},
          {"status", f.status},
          {"version", f.version},
          {"created_at", f.created_at},
          {"updated_at", f.updated_at},
          {"verify_jwt", f.verify_jwt},
          {"import_map", f.import_map},
          {"entrypoint_path", f.entrypoint_path},
          {"import_map_path", f.import_map_path},
          {"ezbr_sha256", f.ezbr_sha256}};
}

// With an empty data_dir nothing is loaded and Save does nothing. An existing directory is
// accepted as it is, and its mode is not changed.
base::Result<std::unique_ptr<Store>> Store::Open(const std::string& data_dir) {
  std::unique_ptr<Store> store(new Store(data_dir));
  if (data_dir.empty()) return store;
  if (mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::Fail(Errno("cannot create data directory " + data_dir));
  struct stat st {};
  // Catches an existing non-directory of the same name, which mkdir reports only as EEXIST.
  if (stat(data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return base::Fail("data directory " + data_dir + " is not a directory");
  if (auto loaded = store->Load(); !loaded) return base::Fail(loaded.error());
  return store;
}

// Runs only from Open, before the store is shared, so it takes no lock. If the state holds a slug
// twice, the later entry wins.
base::Result<void> Store::Load() {
  std::string path = data_dir_ + "/" + kStateFile;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return {};  // a fresh data directory
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(Errno("cannot read " + path));
  std::stringstream text;
  text << in.rdbuf();
  // A state file that cannot be read back is reported, never overwritten:
  // it may hold the only copy of the user's functions.
  try {
    json state = json::parse(text.str());
    if (state.at("format").get<int>() != kStateFormat)
      return base::Fail(path + ": unknown state format");
    for (const auto& item : state.at("functions")) {
      auto function = FunctionFromState(item);
      if (!function) return base::Fail(path + ": " + function.error().message());
      // Copied first because the record is moved out on the next line.
      std::string slug = function->slug;
      functions_[slug] = std::move(*function);
    }
    for (const auto& item : state.at("secrets")) {
      SecretRecord secret{item.at("name").get<std::string>(), item.at("digest").get<std::string>(),
                          item.at("updated_at").get<std::string>()};
      secrets_[secret.name] = std::move(secret);
    }
  } catch (const json::exception& e) {
    return base::Fail(path + ": damaged state file: " + e.what());
  }
  // Runs after functions_ is filled, so the bundles of the loaded functions are kept.
  SweepCoded();
  return {};
}

// For slug "hello", a digest d and coding "br", this gives data_dir/body-hello-d.br.
std::string Store::CodedPath(const FunctionRecord& function, const std::string& coding) const {
  if (data_dir_.empty() || !IsFileNameSafe(function.slug) || !IsFileNameSafe(function.ezbr_sha256))
    return "";
  return data_dir_ + "/" + kCodedPrefix + function.slug + "-" + function.ezbr_sha256 +
         (coding == "br" ? ".br" : ".gz");
}

// First collects the bare names of current bundle files, then removes every "body-" file not among
// them and every ".body-" temporary. Other files are left alone. Removal waits until the scan is
// done, so the directory is not changed while it is being read.
void Store::SweepCoded() const {
  std::set<std::string> current;
  for (const auto& [slug, function] : functions_) {
    for (const char* coding : kCodings) {
      if (std::string path = CodedPath(function, coding); !path.empty())
        current.insert(path.substr(data_dir_.size() + 1));
    }
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(data_dir_.c_str()), closedir);
  if (!dir) return;
  const std::string temp_prefix = std::string(".") + kCodedPrefix;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if ((name.starts_with(kCodedPrefix) && !current.contains(name)) ||
        name.starts_with(temp_prefix)) {
      stale.push_back(std::move(name));
    }
  }
  for (const auto& name : stale) unlink((data_dir_ + "/" + name).c_str());
}

// Uses the given record's digest, so passing the replaced record removes the replaced bundle's
// files.
void Store::DropCoded(const FunctionRecord& function) {
  for (const char* coding : kCodings) {
    coded_.erase({function.slug, coding});
    if (std::string path = CodedPath(function, coding); !path.empty()) unlink(path.c_str());
  }
}

// Looks up the cache and works out the path under the lock, but reads the file without it. After
// the read, the body is cached only if the function still maps to the same path. Either way it is
// returned to the caller.
CodedBody Store::FindCoded(const std::string& slug, const std::string& coding) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (auto it = coded_.find({slug, coding}); it != coded_.end()) return it->second;
    auto function = functions_.find(slug);
    if (function == functions_.end()) return nullptr;
    path = CodedPath(function->second, coding);
  }
  if (path.empty()) return nullptr;
  // Read without holding up other requests; the name holds the bundle's
  // digest, so the file is kept only if the function still has that bundle.
  auto content = ReadRegularFile(path);
  if (!content) return nullptr;
  auto body = std::make_shared<const std::string>(std::move(*content));
  std::lock_guard lock(mutex_);
  if (auto function = functions_.find(slug);
      function != functions_.end() && CodedPath(function->second, coding) == path) {
    coded_[{slug, coding}] = body;
  }
  return body;
}

// Matching on id and version rejects a body made from a replaced function. It also rejects one
// made from a function that was deleted and deployed again, because that function gets a new id.
CodedBody Store::KeepCoded(const FunctionRecord& function, const std::string& coding,
                           std::string body) {
  auto kept = std::make_shared<const std::string>(std::move(body));
  {
    std::lock_guard lock(mutex_);
    auto current = functions_.find(function.slug);
    if (current == functions_.end() || current->second.id != function.id ||
        current->second.version != function.version) {
      return kept;
    }
    coded_[{function.slug, coding}] = kept;
  }
  // Written without holding up other requests: the name holds the bundle's
  // digest, so a copy that outlives a redeploy is never served for another
  // bundle (and is swept at the next start). A copy that cannot be written
  // costs a recoding after a restart, no more.
  if (std::string path = CodedPath(function, coding); !path.empty())
    (void)WriteFileAtomically(data_dir_, path.substr(data_dir_.size() + 1), *kept);
  return kept;
}

// Serialises every function and secret on each call. dump can throw for strings that are not valid
// UTF-8, such as a name, and that is returned as an error.
base::Result<void> Store::Save() const {
  if (data_dir_.empty()) return {};
  json functions = json::array();
  for (const auto& [slug, function] : functions_) functions.push_back(StateFunction(function));
  json secrets = json::array();
  for (const auto& [name, secret] : secrets_)
    secrets.push_back({{"name", secret.name}, {"digest", secret.digest},
                       {"updated_at", secret.updated_at}});
  json state = {{"format", kStateFormat}, {"functions", functions}, {"secrets", secrets}};
  std::string text;
  try {
    text = state.dump();
  } catch (const json::exception& e) {
    return base::Fail(std::string("cannot encode state: ") + e.what());
  }
  return WriteFileAtomically(data_dir_, kStateFile, text);
}

// Copies under the lock, in slug order because functions_ is a std::map.
std::vector<FunctionRecord> Store::Functions() const {
  std::lock_guard lock(mutex_);
  std::vector<FunctionRecord> out;
  for (const auto& [slug, function] : functions_) out.push_back(function);
  return out;
}

std::optional<FunctionRecord> Store::Find(const std::string& slug) const {
  std::lock_guard lock(mutex_);
  auto it = functions_.find(slug);
  if (it == functions_.end()) return std::nullopt;
  return it->second;
}

// Saves while still holding the lock, so concurrent deploys are applied and written one at a time.
// The import map fields and status keep their defaults.
base::Result<FunctionRecord> Store::Deploy(DeployRequest request) {
  std::lock_guard lock(mutex_);
  auto it = functions_.find(request.slug);
  std::optional<FunctionRecord> previous;
  FunctionRecord record;
  int64_t now = NowMillis();
  if (it != functions_.end()) {
    previous = it->second;
    record.id = previous->id;
    record.created_at = previous->created_at;
    record.version = previous->version + 1;
  } else {
    record.id = NewUuid();
    record.created_at = now;
    record.version = 1;
  }
  record.updated_at = now;
  record.slug = request.slug;
  record.name = std::move(request.name);
  record.entrypoint_path = std::move(request.entrypoint_path);
  record.verify_jwt = request.verify_jwt;
  record.files = std::move(request.files);
  record.ezbr_sha256 = std::move(request.bundle_sha256);
  functions_[record.slug] = record;
  // On failure the previous record is put back, or the new slug is removed, so memory matches the
  // state on disk.
  if (auto saved = Save(); !saved) {
    if (previous) {
      functions_[record.slug] = std::move(*previous);
    } else {
      functions_.erase(record.slug);
    }
    return base::Fail(saved.error());
  }
  // Runs only after a successful save, so a failed deploy keeps the old cached bundles.
  if (previous) DropCoded(*previous);
  return record;
}

base::Result<bool> Store::Delete(const std::string& slug) {
  std::lock_guard lock(mutex_);
  // extract keeps the node, so it can be reinserted if the save fails.
  auto node = functions_.extract(slug);
  if (node.empty()) return false;
  if (auto saved = Save(); !saved) {
    functions_.insert(std::move(node));
    return base::Fail(saved.error());
  }
  DropCoded(node.mapped());
  return true;
}

std::vector<SecretRecord> Store::Secrets() const {
  std::lock_guard lock(mutex_);
  std::vector<SecretRecord> out;
  for (const auto& [name, secret] : secrets_) out.push_back(secret);
  return out;
}

base::Result<void> Store::SetSecrets(
    const std::vector<std::pair<std::string, std::string>>& secrets) {
  std::lock_guard lock(mutex_);
  auto before = secrets_;
  std::string now = NowRfc3339();
  // Only the digest is stored. Every entry in one call shares the same timestamp, and a later
  // duplicate name overwrites an earlier one in this loop.
  for (const auto& [name, value] : secrets) secrets_[name] = {name, Sha256Hex(value), now};
  if (auto saved = Save(); !saved) {
    secrets_ = std::move(before);
    return base::Fail(saved.error());
  }
  return {};
}

base::Result<void> Store::DeleteSecrets(const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  auto before = secrets_;
  // Unknown names are ignored. The state is saved even when nothing was removed.
  for (const auto& name : names) secrets_.erase(name);
  if (auto saved = Save(); !saved) {
    secrets_ = std::move(before);
    return base::Fail(saved.error());
  }
  return {};
}

}  // namespace orvex::instance
