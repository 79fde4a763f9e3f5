/* The yardstick for a run of Torvanel: a C process that starts and exits
   and does nothing else, linked the same way as Torvanel (dynamic in the
   release preset, static in the static one). */
int main(void) { return 0; }
