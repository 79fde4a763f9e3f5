// The yardstick for a run of Torvanel: a process that starts and exits and
// does nothing else, linked the same way (static).
int main() { return 0; }
