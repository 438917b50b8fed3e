// The page's ODT mode: the ODF writer's parts, each member of the package
// in its order, for the page's script to zip (share/enable4/web/worker.js)
// as office/package.cpp does, since the browser build has no zlib. The
// members, their names, order and bytes are those that en4's odt view packs.
#pragma once

#include <span>

#include "convert/convert.h"

namespace web {

// "odt": its output is the members one after the other, each after a call
// of en4web_member (name, and whether it is stored, not deflated), and
// content.xml's body between en4web_body(1) and en4web_body(0).
std::span<const convert::ModeInfo> OdtPartsModes();

}  // namespace web
