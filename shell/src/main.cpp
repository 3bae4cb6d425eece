// The program's entry: everything happens in run().
#include "run.hpp"

int main() { app_main(); }
