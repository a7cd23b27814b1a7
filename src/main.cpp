/*
 * Program entry: passes the command-line arguments and the GTK shell's builder to tarnwick::run.
 */
#include "app/run.h"
#include "shell/gtk/app_builder.h"

int main(int argc, char** argv) { tarnwick::run(argc, argv, tarnwick::shell::gtk::make_builder); }
