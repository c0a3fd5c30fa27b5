// Half of the planted loop: ping and pong call each other.
int pong(int n);

int ping(int n) { return n > 0 ? pong(n - 1) + 1 : 0; }
