// Lays out a sysfs-like tree for counting what the Linux backend reads:
// N USB input devices with other IDs (hidraw0 .. hidraw<N-1>), then the
// outlet strip (hidraw<N>). Prints the tree's root; its class/hidraw and
// dev directories stand in for /sys/class/hidraw and /dev.
//
//   make_sysfs_tree N [K]
//
// With K, a node with the strip's IDs and K empty top-level collections
// comes first (hidraw0, the others one number up): every one of its
// members gets examined and turned down.
#include "tests/linux_backend/sysfs_tree.h"
#include "tests/linux_backend/test_descriptors.h"
#include "tools/hostile_model/hostile_descriptors.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  char *end = nullptr;
  long foreign = argc >= 2 ? std::strtol(argv[1], &end, 10) : -1;
  bool valid = argc >= 2 && argc <= 3 && *end == '\0' && foreign >= 0 &&
               foreign <= 100000;
  long collections = 0;
  if (valid && argc == 3) {
    collections = std::strtol(argv[2], &end, 10);
    valid = *end == '\0' && collections >= 1 && collections <= 1365;
  }
  if (!valid) {
    std::fprintf(stderr, "usage: make_sysfs_tree N [K]\n");
    return 2;
  }
  SysfsTree tree = CreateSysfsTree();
  if (tree.root.empty()) {
    std::fprintf(stderr, "make_sysfs_tree: no temporary directory\n");
    return 1;
  }
  unsigned next = 0;
  if (collections > 0) {
    TestNode many = OutletNode();
    many.descriptor =
        hostile::ManyCollectionsDescriptor(static_cast<unsigned>(collections));
    AddNode(tree, next++, many);
  }
  TestNode mouse;
  mouse.uevent = HidUevent(3, 0x046D, 0xC077);
  mouse.descriptor = InputOnlyDescriptor();
  mouse.bcdDevice = "7200\n";
  for (long n = 0; n < foreign; ++n)
    AddNode(tree, next++, mouse);
  AddNode(tree, next, OutletNode());
  std::printf("%s\n", tree.root.c_str());
  return 0;
}
