#pragma once

// One installer manifest's decoded text read event by event into its node
// list, every event handed to the manifest rules as it comes.

#include <functional>
#include <vector>

#include "base/result.h"
#include "model/catalog/installer_manifest.h"
#include "vendors/nvidia/nvidia_installer_manifest.h"

namespace quillet::vendors::nvidia {

// `deadline` runs after every event and ends the reading with its failure.
Result<std::vector<model::ManifestNode>> parse_installer_xml(const DecodedManifest& decoded,
                                                             const std::function<Result<void>()>& deadline);

}  // namespace quillet::vendors::nvidia
