// A work-mode file that calls down into the lowest layer.
int base(int n);

int high(int n) { return base(n) - 1; }
