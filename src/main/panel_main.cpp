// The entry of one panel's executable; VELTO_PANEL names the panel.
#include "main/startup.hpp"

int main(int argc, char** argv) {
    return velto::shell::run_program(argc, argv, VELTO_PANEL);
}
