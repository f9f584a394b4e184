#pragma once

#include <QString>

namespace patchwell::test {

// The screens the layout is tried on: two common sizes, each at the scales a desktop
// offers (a scale of 2 on 1280x800 leaves 640x400 logical pixels).
struct LayoutScreen
{
    int width;
    int height;
    double scale;
};

inline constexpr LayoutScreen kLayoutScreens[] = {
    {1280, 800, 1.0},  {1280, 800, 1.25},  {1280, 800, 1.5},  {1280, 800, 1.75},  {1280, 800, 2.0},
    {1920, 1080, 1.0}, {1920, 1080, 1.25}, {1920, 1080, 1.5}, {1920, 1080, 1.75}, {1920, 1080, 2.0},
};

inline QString LayoutScreenName(const LayoutScreen& screen)
{
    return QStringLiteral("%1x%2@%3").arg(screen.width).arg(screen.height).arg(screen.scale);
}

} // namespace patchwell::test
