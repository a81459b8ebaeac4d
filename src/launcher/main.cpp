/*
 * Passes the program's arguments to main_entry and exits with its status.
 */
#include "launcher/run.h"

int main(int argc, char** argv)
{
  return quarzel::main_entry(argc, argv);
}
