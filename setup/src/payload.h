// The files the installer carries inside itself, read by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/result.h"

namespace mivak::setup {

// One entry of the payload ("MIVAK", "zksdk/zkemkeeper.dll"), or nothing.
std::optional<std::string_view> payloadEntry(const std::string& name);

// The file names of the entries inside a payload folder ("zksdk" gives "zkemkeeper.dll", ...).
std::vector<std::string> payloadFolder(const std::string& folder);

// Writes one payload entry to `dest` (mode 0755), creating the destination's folder. The
// file is replaced in one step: a failure leaves the earlier file as it was.
Status writeEmbedded(const std::string& name, const std::string& dest);

}  // namespace mivak::setup
