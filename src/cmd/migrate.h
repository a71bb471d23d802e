// The parts of migrate that the transfer flow needs, apart so that tests can
// read a Management API stand-in; the command itself always uses
// client::kManagementAPIURL.
#pragma once

#include <string>

#include "cmd/transfer.h"

namespace orvex::cmd {

TransferTexts MigrateTexts(const std::string& ref);

// Reads project `ref` through the Management API at `mgmt_url` with `token`.
TransferSource MigrateSource(std::string mgmt_url, std::string ref, std::string token);

}  // namespace orvex::cmd
