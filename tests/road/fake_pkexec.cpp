// pkexec for the road tests, which have no polkit daemon: installed setuid root only inside the
// client's own mount namespace, it runs the installed tunnel helper as root, with an environment
// as bare as pkexec's, and refuses any other program.
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    const char helper[] = "/usr/lib/quillmere/quillmere-tunnel-helper";
    if (argc < 2 || std::strcmp(argv[1], helper) != 0) return 127;
    if (::setgid(0) != 0 || ::setuid(0) != 0) return 127;
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* environment[] = {path, nullptr};
    ::execve(helper, argv + 1, environment);
    return 127;
}
