#pragma once

#include <QIcon>

#include <string_view>

namespace korvel {

// The program's icon as packaging ships it (SVG), built into the program so that a build run from
// its folder shows it too.
std::string_view korvelIconSVG();

// Korvel's icon drawn at the usual window and taskbar sizes; empty when Qt cannot read SVG (the
// Debian package libqt6svg6 brings the reader).
QIcon korvelIcon();

} // namespace korvel
