/*
 * Converts layout pixels to screen pixels: at 96 dpi the factor is 96 / 120 = 0.8, so
 * Designed(298) gives 238.
 */
#include "ui/design_scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace kelvane {

namespace {

constexpr double kDesignDpi = 120.0;

}  // namespace

double DesignScale() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
  // A resolution of zero or less leaves sizes unscaled.
  return dpi > 0 ? dpi / kDesignDpi : 1.0;
}

int Designed(int designedPixels) {
  return static_cast<int>(std::lround(designedPixels * DesignScale()));
}

}  // namespace kelvane
