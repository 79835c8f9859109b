// Build tool: writes the program's icon, drawn by the window's own code, as PNG files in the
// sizes a desktop's hicolor theme looks for: OUTDIR/NxN/apps/kelvane.png. The icon is paths
// only, painted into images: no application object, no display, no platform plugin.
#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "ui/icons.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: kelvane-render-icons OUTDIR SIZE...\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
    if (size <= 0 || !QDir().mkpath(folder) ||
        !kelvane::AppIconImage(size).save(folder + QStringLiteral("/kelvane.png"))) {
      std::fprintf(stderr, "kelvane-render-icons: cannot write the %s pixel icon under %s\n",
                   argv[i], argv[1]);
      return 1;
    }
  }
  return 0;
}
