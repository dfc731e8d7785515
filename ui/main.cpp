// The kavrix program: the desktop when a display is there, headless otherwise.
#include "ui/Program.h"

int main(int argc, char** argv) { return kv::programMain(argc, argv); }
