#include "os/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

bool keep_standard_descriptors_open()
{
    bool output_closed = false;
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) < 0) {
            output_closed = output_closed || descriptor == STDOUT_FILENO;
            // The lowest free descriptor: this very one.
            open("/dev/null", O_RDWR);
        }
    }
    return output_closed;
}
