#include "eszip/eszip_writer.h"

#include <cstdint>

namespace orvex::tools {
namespace {

void AppendU32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xff));
  out.push_back(static_cast<char>((value >> 16) & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

void AppendSection(std::string& out, const std::string& section) {
  AppendU32(out, static_cast<uint32_t>(section.size()));
  out += section;
}

}  // namespace

base::Result<std::string> BuildEszip(const std::vector<EszipModule>& modules) {
  // Every length and offset in the format is 32 bits wide; a bundle that
  // does not fit is refused rather than written corrupt.
  size_t total = 0;
  for (const auto& module : modules) total += module.specifier.size() + 32 + module.source.size();
  if (total > UINT32_MAX) return base::Fail("eszip bundle larger than 4 GiB");
  std::string header;
  std::string sources;
  for (const auto& module : modules) {
    AppendU32(header, static_cast<uint32_t>(module.specifier.size()));
    header += module.specifier;
    header.push_back(0);  // entry kind: module
    // Deno's parser waits forever for an empty source placed at a non-zero
    // offset, so empty sources all point at offset 0.
    AppendU32(header, static_cast<uint32_t>(module.source.empty() ? 0 : sources.size()));
    AppendU32(header, static_cast<uint32_t>(module.source.size()));
    AppendU32(header, 0);  // source map offset
    AppendU32(header, 0);  // source map length
    header.push_back(static_cast<char>(module.kind));
    sources += module.source;
  }

  std::string out = "ESZIP2.3";
  // Options: checksum kind none (0, 0), checksum size 0 (1, 0).
  AppendSection(out, std::string("\x00\x00\x01\x00", 4));
  AppendSection(out, header);
  AppendU32(out, 0);  // npm snapshot
  AppendSection(out, sources);
  AppendU32(out, 0);  // source maps
  return out;
}

base::Result<std::string> BuildEszipWithVersion(std::string_view version,
                                                std::vector<EszipModule> modules) {
  modules.insert(modules.begin(),
                 EszipModule{std::string(kVersionMarkerSpecifier), std::string(version)});
  return BuildEszip(modules);
}

}  // namespace orvex::tools
