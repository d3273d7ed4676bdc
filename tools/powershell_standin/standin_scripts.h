#pragma once

// C++ models of the embedded scripts' protocols over a machine root.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/linux/standin/machine_root.h"

namespace quillet::standin {

// The script's standard output, or the text of the exception it would throw.
Result<std::string> answer_script(const platform::MachineRoot& root, std::string_view script_name,
                                  std::string_view input);

}  // namespace quillet::standin
