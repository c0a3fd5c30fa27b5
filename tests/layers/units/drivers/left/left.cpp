// Calls between two subfolders of a layer not marked ONE_UNIT: each subfolder is checked on its own.
int right(int n);

int left(int n) { return n > 0 ? right(n - 1) : 0; }
