#include "driver/program.h"

int main(int argc, char** argv) { return korvelin::RunProgram(argc, argv); }
