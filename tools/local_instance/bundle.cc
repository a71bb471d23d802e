/*
 * Turns a function's stored files into the body the instance serves. Names are made absolute with
 * CleanAbsolute, each file becomes an eszip module, and the bundle is prefixed with the version
 * marker. ChooseCoding separately reads a request's Accept-Encoding to pick how that body is
 * compressed.
 */
#include "local_instance/bundle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "eszip/eszip_writer.h"

namespace orvex::instance {

std::string CleanAbsolute(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= bound also runs the segment after the last slash, which is empty for a trailing slash
  // and skipped, so "/abs/a.ts/" gives "/abs/a.ts".
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // A ".." with nothing to drop is ignored: "../../x/../y.ts" skips two, pushes x, pops it and
    // leaves "/y.ts".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

base::Result<std::string> BuildFunctionBundle(const std::vector<StoredFile>& files) {
  std::vector<tools::EszipModule> modules;
  for (const auto& file : files) {
    // The kind comes from the raw uploaded name, and only a lower-case ".json" suffix makes a JSON
    // module.
    tools::ModuleKind kind = file.name.ends_with(".json") ? tools::ModuleKind::kJson
                                                          : tools::ModuleKind::kJavaScript;
    modules.push_back({CleanAbsolute(file.name), file.content, kind});
  }
  return tools::BuildEszipWithVersion("2", std::move(modules));
}

std::string ChooseCoding(std::string_view accept_encoding) {
  // coding -> quality; "*" stands for every coding not named.
  std::map<std::string, double> quality;
  size_t start = 0;
  while (start < accept_encoding.size()) {
    size_t end = accept_encoding.find(',', start);
    if (end == std::string_view::npos) end = accept_encoding.size();
    std::string_view item = accept_encoding.substr(start, end - start);
    start = end + 1;
    size_t semi = item.find(';');
    std::string coding;
    for (char c : item.substr(0, semi)) {
      if (c != ' ' && c != '\t') coding.push_back(static_cast<char>(std::tolower(c)));
    }
    // An empty item between commas, or one holding only parameters, names no coding and is
    // dropped.
    if (coding.empty()) continue;
    double q = 1;
    if (semi != std::string_view::npos) {
      std::string params(item.substr(semi + 1));
      params.erase(std::remove_if(params.begin(), params.end(), ::isspace), params.end());
      // Only the first parameter is read. A value strtod cannot parse gives 0, which makes the
      // coding unacceptable. A coding named twice keeps its last quality.
      if (params.starts_with("q=") || params.starts_with("Q=")) q = std::strtod(params.c_str() + 2, nullptr);
    }
    quality[coding] = q;
  }
  auto acceptable = [&](const std::string& coding) {
    // An explicit entry decides even when "*" disagrees; a coding neither named nor covered by "*"
    // is refused, so "deflate, identity" yields "".
    if (auto it = quality.find(coding); it != quality.end()) return it->second > 0;
    if (auto it = quality.find("*"); it != quality.end()) return it->second > 0;
    return false;
  };
  // Brotli wins whenever acceptable, whatever the q values: "gzip;q=1, br;q=0.1" still gives "br".
  if (acceptable("br")) return "br";
  if (acceptable("gzip")) return "gzip";
  return "";
}

}  // namespace orvex::instance
