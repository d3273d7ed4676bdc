#pragma once

// Each boundary that takes an operation identity answers its own pair of
// refusals; the judgement between them is the shared one.

#include <string_view>

#include "base/result.h"
#include "model/operations/operation_identity.h"

namespace quillet::model {

struct IdentityRefusals {
  // For text that no UUID reader would take.
  std::string_view invalid;
  // For a UUID in another spelling, version or variant.
  std::string_view non_canonical;
};

inline Result<void> check_identity(std::string_view text, IdentityRefusals refusals) {
  switch (operation_identity_form(text)) {
    case IdentityForm::canonical: return {};
    case IdentityForm::non_canonical: return fail(refusals.non_canonical);
    case IdentityForm::unreadable: break;
  }
  return fail(refusals.invalid);
}

}  // namespace quillet::model
