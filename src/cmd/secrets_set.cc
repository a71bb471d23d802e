#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>

#include "base/utf8.h"
#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "cmd/secrets.h"
#include "config/config.h"

namespace orvex::cmd {
namespace {

std::string secretsEnvFile;

constexpr std::string_view kReservedPrefix = "ZARBEL_";

std::string osError(std::string_view operation, const std::string& path) {
  const int error = errno;  // before anything below can change it
  return std::string(operation) + " " + path + ": " +
         std::error_code(error, std::generic_category()).message();
}

// Reads at most kMaxSecretsFileSize bytes, so that a huge file or an endless
// device cannot exhaust memory.
base::Result<std::string> readSecretsFile(const std::string& path) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return base::Fail(osError("open", path));
  std::string content;
  char chunk[1 << 16];
  while (true) {
    ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(osError("read", path));
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > kMaxSecretsFileSize) {
      return base::Fail(path + ": file is larger than " +
                        std::to_string(kMaxSecretsFileSize >> 20) + " MiB");
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  // Binary data would only fail later, when the request body is encoded.
  if (content.find('\0') != std::string::npos || !base::ValidUtf8(content)) {
    return base::Fail(path + ": not a UTF-8 text file");
  }
  return content;
}

int runSecretsSet(cli::Command& cmd, const std::vector<std::string>& args) {
  std::ostream& out = cmd.Out();
  std::vector<client::SecretRequest> secrets;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const std::size_t eq = arg.find('=');
    // The argument itself is not shown: without "=" it may well be a value
    // that the shell split off ("TOKEN= sk_live_...").
    if (eq == std::string_view::npos) {
      out << "❌ Invalid format: argument " << i + 1 << " (expected NAME=VALUE)\n";
      return 1;
    }
    const std::string_view name = base::TrimSpace(arg.substr(0, eq));
    if (name.starts_with(kReservedPrefix)) {
      out << "❌ Cannot set secret '" << name << "': secrets starting with '" << kReservedPrefix
          << "' are reserved\n";
      return 1;
    }
    secrets.push_back({std::string(name), std::string(base::TrimSpace(arg.substr(eq + 1)))});
  }

  if (!secretsEnvFile.empty()) {
    auto loaded = loadSecretsFromFile(secretsEnvFile);
    if (!loaded) {
      out << "❌ Failed to load secrets from file: " << loaded.error().message() << "\n";
      return 1;
    }
    std::move(loaded->begin(), loaded->end(), std::back_inserter(secrets));
  }

  if (secrets.empty()) {
    out << "❌ No secrets provided. Use NAME=VALUE or --env-file\n";
    return 1;
  }

  auto config = config::Load(apiKeyFlag, apiUrlFlag);
  if (!config) {
    out << "❌ Configuration load failed: " << config.error().message() << "\n";
    return 1;
  }

  out << "🔐 Setting " << secrets.size() << " secret(s):\n";
  for (const client::SecretRequest& secret : secrets) out << "   - " << secret.Name << "\n";

  client::SecretsClient secretsClient = client::NewSecretsClient(config->APIKey, config->APIUrl);
  client::ApiResult result = secretsClient.CreateSecrets(secrets);
  if (result.error) {
    out << "❌ Failed to set secrets: " << result.error->message() << "\n";
    return 1;
  }
  if (result.status != 200 && result.status != 201) {
    out << "❌ Failed to set secrets (status " << result.status << ")\n" << result.body << "\n";
    return 1;
  }
  out << "✅ Secrets set successfully!\n";
  return 0;
}

}  // namespace

base::Result<std::vector<client::SecretRequest>> loadSecretsFromFile(const std::string& path) {
  auto content = readSecretsFile(path);
  if (!content) return base::Fail(base::Error::Wrap("failed to read file", content.error()));

  std::vector<client::SecretRequest> secrets;
  std::string_view rest = *content;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = base::TrimSpace(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.empty() || line.starts_with('#')) continue;

    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return base::Fail("invalid format on line " + std::to_string(number) +
                        " (expected NAME=VALUE)");
    }
    const std::string_view name = base::TrimSpace(line.substr(0, eq));
    if (name.starts_with(kReservedPrefix)) {
      return base::Fail("cannot set secret '" + std::string(name) + "': secrets starting with '" +
                        std::string(kReservedPrefix) + "' are reserved");
    }
    std::string_view value = base::TrimSpace(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    secrets.push_back({std::string(name), std::string(value)});
  }
  return secrets;
}

std::unique_ptr<cli::Command> NewSecretsSetCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "set [NAME=VALUE...]";
  cmd->short_desc = "Set one or more secrets";
  cmd->long_desc =
      "Set one or more secrets for your Edge Functions.\n\n"
      "You can specify secrets directly as NAME=VALUE pairs or load them from a file using "
      "--env-file.";
  cmd->example =
      "  # Set a single secret\n"
      "  orvex secrets set DATABASE_URL=postgres://user:pass@localhost:5432/db\n"
      "\n"
      "  # Set multiple secrets\n"
      "  orvex secrets set API_KEY=abc123 DEBUG=true\n"
      "\n"
      "  # Load secrets from a file\n"
      "  orvex secrets set --env-file .env.production\n"
      "\n"
      "  # Combine a NAME=VALUE pair with a file\n"
      "  orvex secrets set API_KEY=abc123 --env-file .env.production";
  cmd->run = runSecretsSet;
  cmd->Flags().StringVar(&secretsEnvFile, "env-file", "",
                         "Path to file containing environment variables (NAME=VALUE format)");
  return cmd;
}

}  // namespace orvex::cmd
