// Below the loop: called, calls nothing of the folder.
int step(int n) { return n % 2; }
