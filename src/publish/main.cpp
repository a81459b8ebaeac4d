/*
 * Hands the program's arguments to publish_main and returns its exit status.
 */
#include "publish/publish_command.h"

int main(int argc, char** argv)
{
  return quarzel::publish_main(argc, argv);
}
