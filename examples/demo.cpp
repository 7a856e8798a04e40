#include <cstdio>
int main() { std::puts("KTVornaConnetor demo"); return 0; }
