// Called from the layer above: a reference that points down.
int base(int n) { return n * 2; }
