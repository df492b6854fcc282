#include "exe/run_application.h"

int main(int argc, char** argv) { return kvn::run_application(argc, argv); }
