// A test subject whose threads and processes do known things, for the sampler's tests.
//   thread_states states   main forks a child that sleeps 0.6 s and waits for it; meanwhile one
//                          thread spins, one sleeps and one is blocked on a semaphore, all for
//                          0.6 s; the semaphore is posted once the child has ended
//   thread_states churn    for 0.3 s, threads and processes that live a few microseconds
//   thread_states spin N   N threads spinning for 0.4 s
//   thread_states timed    for 0.6 s, threads waiting in select, poll and epoll_wait given no
//                          descriptors (a sleep), and one in select on a pipe nobody writes
//   thread_states named    for 0.6 s, threads named as they are: "spinner" spins, "sleeper"
//                          sleeps, "locked" waits for a mutex main holds, "reader" reads a pipe
//                          main writes only at the end
//   thread_states many N   N threads one after another, each spinning 5 ms
//   thread_states exec     after 0.2 s, becomes sleep 0.3
//   thread_states clocked  a worker sleeps 100 ms, then blocks on a mutex main holds (asleep)
//                          until 150 ms; each prints when it did what, by its own clock
//   thread_states forks N  main forks N children that exit at once, then reaps them
//   thread_states nowait   prints as spawn-nowait's parent does, then returns at once; its child
//                          lingers 0.3 s
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
sem_t posted;
double spin_for = 0.6;

void *spin(void *) {
    auto until = Clock::now() + std::chrono::duration<double>(spin_for);
    std::atomic<unsigned> turns{0};
    while (Clock::now() < until)
        turns.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void *nap(void *) {
    usleep(600000);
    return nullptr;
}

void *wait_for_post(void *) {
    sem_wait(&posted);
    return nullptr;
}

void *nothing(void *) {
    return nullptr;
}

int states() {
    sem_init(&posted, 0, 0);
    pthread_t threads[3];
    pthread_create(&threads[0], nullptr, spin, nullptr);
    pthread_create(&threads[1], nullptr, nap, nullptr);
    pthread_create(&threads[2], nullptr, wait_for_post, nullptr);
    pid_t child = fork();
    if (child == 0) {
        usleep(600000);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    sem_post(&posted);
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    return 0;
}

int churn() {
    auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, nothing, nullptr) == 0)
            pthread_join(thread, nullptr);
        pid_t child = fork();
        if (child == 0)
            _exit(0);
        if (child > 0)
            waitpid(child, nullptr, 0);
    }
    return 0;
}

int spinners(int n) {
    spin_for = 0.4;
    pthread_t threads[64];
    n = n < 64 ? n : 64;
    for (int i = 0; i < n; i++)
        pthread_create(&threads[i], nullptr, spin, nullptr);
    for (int i = 0; i < n; i++)
        pthread_join(threads[i], nullptr);
    return 0;
}

void *select_nothing(void *) {
    timeval wait{0, 600000};
    select(0, nullptr, nullptr, nullptr, &wait);
    return nullptr;
}

void *poll_nothing(void *) {
    poll(nullptr, 0, 600);
    return nullptr;
}

void *epoll_nothing(void *) {
    int epoll = epoll_create1(0);
    epoll_event event{};
    epoll_wait(epoll, &event, 1, 600);
    close(epoll);
    return nullptr;
}

int silent[2];

void *select_pipe(void *) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(silent[0], &readable);
    timeval wait{0, 600000};
    select(silent[0] + 1, &readable, nullptr, nullptr, &wait);
    return nullptr;
}

int timed() {
    if (pipe(silent) != 0)
        return 1;
    void *(*waits[])(void *) = {select_nothing, poll_nothing, epoll_nothing, select_pipe};
    pthread_t threads[4];
    for (int i = 0; i < 4; i++)
        pthread_create(&threads[i], nullptr, waits[i], nullptr);
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    return 0;
}

pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER;
int quiet[2];

void *take_the_lock(void *) {
    pthread_mutex_lock(&held);
    pthread_mutex_unlock(&held);
    return nullptr;
}

void *read_the_pipe(void *) {
    char byte;
    ssize_t got = read(quiet[0], &byte, 1);
    (void)got;
    return nullptr;
}

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

Clock::time_point began;

void *sleep_then_block(void *) {
    double slept_from = ms_since(began);
    usleep(100000);
    double blocked_from = ms_since(began);
    pthread_mutex_lock(&held);
    double got_it = ms_since(began);
    pthread_mutex_unlock(&held);
    printf("worker sleeping %.3f %.3f\n", slept_from, blocked_from);
    printf("worker blocked %.3f %.3f\n", blocked_from, got_it);
    return nullptr;
}

int clocked() {
    began = Clock::now();
    pthread_mutex_lock(&held);
    pthread_t worker;
    pthread_create(&worker, nullptr, sleep_then_block, nullptr);
    double slept_from = ms_since(began);
    usleep(150000); // still holding the lock
    double woke = ms_since(began);
    pthread_mutex_unlock(&held);
    printf("main sleeping %.3f %.3f\n", slept_from, woke);
    pthread_join(worker, nullptr);
    return 0;
}

int forks(int n) {
    for (int i = 0; i < n; i++) {
        pid_t child = fork();
        if (child == 0)
            _exit(0);
        if (child < 0)
            return 1;
    }
    int reaped = 0;
    while (wait(nullptr) > 0)
        reaped++;
    printf("reaped %d\n", reaped);
    return 0;
}

int nowait() {
    printf("Before fork Process id:%d\n", getpid());
    fflush(stdout);
    bool child = fork() == 0;
    if (child)
        printf("Child process id (my parent pid is %d):%d\n", getppid(), getpid());
    else
        printf("Parent Process id: %d\n", getpid());
    for (int i = 0; i < 3; i++) {
        printf(child ? "hello\n" : "world\n");
        fflush(stdout); // a write of its own, as on a terminal
    }
    if (child)
        usleep(300000);
    return 0;
}

int named() {
    if (pipe(quiet) != 0)
        return 1;
    pthread_mutex_lock(&held);
    struct {
        const char *name;
        void *(*work)(void *);
    } threads[] = {
        {"spinner", spin}, {"sleeper", nap}, {"locked", take_the_lock}, {"reader", read_the_pipe}};
    pthread_t made[4];
    for (int i = 0; i < 4; i++) {
        pthread_create(&made[i], nullptr, threads[i].work, nullptr);
        pthread_setname_np(made[i], threads[i].name);
    }
    usleep(600000);
    pthread_mutex_unlock(&held);
    ssize_t wrote = write(quiet[1], "", 1);
    for (pthread_t thread : made)
        pthread_join(thread, nullptr);
    return wrote == 1 ? 0 : 1;
}

int many(int n) {
    spin_for = 0.005;
    for (int i = 0; i < n; i++) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, spin, nullptr) == 0)
            pthread_join(thread, nullptr);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "states") == 0)
        return states();
    if (strcmp(mode, "timed") == 0)
        return timed();
    if (strcmp(mode, "churn") == 0)
        return churn();
    if (strcmp(mode, "spin") == 0 && argc > 2)
        return spinners(atoi(argv[2]));
    if (strcmp(mode, "clocked") == 0)
        return clocked();
    if (strcmp(mode, "forks") == 0 && argc > 2)
        return forks(atoi(argv[2]));
    if (strcmp(mode, "nowait") == 0)
        return nowait();
    if (strcmp(mode, "named") == 0)
        return named();
    if (strcmp(mode, "many") == 0 && argc > 2)
        return many(atoi(argv[2]));
    if (strcmp(mode, "exec") == 0) {
        usleep(200000);
        execlp("sleep", "sleep", "0.3", static_cast<char *>(nullptr));
        return 127;
    }
    return 2;
}
