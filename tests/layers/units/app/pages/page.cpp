// A page of one subfolder of the layer that calls the command entry of another subfolder, which calls
// the page back: a loop within the layer.
int entry(int n);
int part(int n);

int page(int n) { return n > 0 ? entry(n - 1) : part(n); }
