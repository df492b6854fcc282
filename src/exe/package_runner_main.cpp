// The package runner shipped inside release packages as Play.exe.
int main() { return 1; }
