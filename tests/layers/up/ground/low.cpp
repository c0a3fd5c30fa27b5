// A file of the lowest layer that calls up into the work modes: refused.
int high(int n);

int low(int n) { return high(n) + 1; }
