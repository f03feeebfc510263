// The desktop program.
#include "host/qt/application.h"

int main(int argc, char** argv) {
    return pelmaris::qt::run_app(argc, argv);
}
