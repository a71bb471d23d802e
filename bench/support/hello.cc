// The start-up benchmark's yardstick: the least a static C++ program does
// to print a line.
#include <cstdio>

int main() { std::puts("hello, world"); }
