// A part below both sides of the loop: it lies off the loop.
int part(int n) { return n + 1; }
