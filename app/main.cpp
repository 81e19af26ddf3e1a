/*
 * Hands the whole program run to CVardekoApp::Run and returns its exit code.
 */
#include "app/CVardekoApp.h"

int main(int argc, char** argv) {
    return CVardekoApp::Run(argc, argv);
}
