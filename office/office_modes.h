// The office modes: odt (an ODF text package), fodt (flat ODF XML) and raw
// (librevenge's listing of the calls), for a host's mode table. Linked in by
// the hosts that want them, or loaded on demand by en4 (office/plugin.cpp),
// so that a text conversion never loads librevenge or libzip.
#pragma once

#include <span>

#include "convert/convert.h"

namespace office {

std::span<const convert::ModeInfo> OfficeModes();

}  // namespace office
