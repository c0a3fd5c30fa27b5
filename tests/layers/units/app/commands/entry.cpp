// The command entry that calls back up into the page.
int page(int n);
int part(int n);

int entry(int n) { return n > 0 ? page(n - 1) : part(n); }
