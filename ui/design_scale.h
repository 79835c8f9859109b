// The windows were laid out at 120 pixels per inch; every size and place is scaled from there
// to the screen's logical resolution.
#pragma once

namespace kelvane {

double DesignScale();
int Designed(int designedPixels);

}  // namespace kelvane
