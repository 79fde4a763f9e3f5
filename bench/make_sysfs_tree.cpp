// Lays out a sysfs-like tree for counting what the Linux backend reads:
// N USB input devices with other IDs (hidraw0 .. hidraw<N-1>), then the
// outlet strip (hidraw<N>). Prints the tree's root; its class/hidraw and
// dev directories stand in for /sys/class/hidraw and /dev.
//
//   make_sysfs_tree N
#include "tests/linux_backend/sysfs_tree.h"
#include "tests/linux_backend/test_descriptors.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  char *end = nullptr;
  long foreign = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || *end != '\0' || foreign < 0 || foreign > 100000) {
    std::fprintf(stderr, "usage: make_sysfs_tree N\n");
    return 2;
  }
  SysfsTree tree = CreateSysfsTree();
  if (tree.root.empty()) {
    std::fprintf(stderr, "make_sysfs_tree: no temporary directory\n");
    return 1;
  }
  NodeSpec mouse;
  mouse.uevent = HidUevent(3, 0x046D, 0xC077);
  mouse.descriptor = InputOnlyDescriptor();
  mouse.bcdDevice = "7200\n";
  for (long n = 0; n < foreign; ++n)
    AddNode(tree, static_cast<unsigned>(n), mouse);
  AddNode(tree, static_cast<unsigned>(foreign), OutletNode());
  std::printf("%s\n", tree.root.c_str());
  return 0;
}
