// The other side of the calls between the two subfolders.
int left(int n);

int right(int n) { return n > 0 ? left(n - 1) : 1; }
