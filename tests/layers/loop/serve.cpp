// Above the loop: calls into it, is called by nothing of the folder.
int ping(int n);

int serve() { return ping(3); }
