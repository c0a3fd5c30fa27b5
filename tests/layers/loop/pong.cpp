// The other half of the planted loop; it also calls a file below the loop.
int ping(int n);
int step(int n);

int pong(int n) { return n > 0 ? ping(n - 1) + step(n) : 0; }
