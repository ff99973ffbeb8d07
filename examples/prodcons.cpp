// prodcons: one producer and two consumers share a buffer of 4 slots, guarded by a mutex, with
// one condition variable for "a slot is free" and one for "an item is ready".
//
// The producer makes an item every 20 ms; each consumer takes one and works on it for 30 ms of
// processor time. Watch it with `concurrency-tour watch -- build/examples/prodcons`: the consumers
// are blocked (in futex, waiting on the condition variable) while the buffer is empty, and
// running while they work; the producer sleeps between items.
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kSlots = 4, kItems = 12;

int buffer[kSlots];
int count = 0, in = 0, out = 0; // items waiting, where the next goes in and comes out
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t not_full = PTHREAD_COND_INITIALIZER, not_empty = PTHREAD_COND_INITIALIZER;

void work_for(double seconds) {
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    do
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    while (static_cast<double>(now.tv_sec - start.tv_sec) +
               static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9 <
           seconds);
}

void *producer(void *) {
    for (int item = 1; item <= kItems + 2; item++) { // two more: an end mark for each consumer
        usleep(20000);
        pthread_mutex_lock(&lock);
        while (count == kSlots)
            pthread_cond_wait(&not_full, &lock); // the buffer is full: wait for a free slot
        buffer[in] = item <= kItems ? item : 0;
        in = (in + 1) % kSlots;
        count++;
        pthread_cond_signal(&not_empty);
        pthread_mutex_unlock(&lock);
    }
    return nullptr;
}

void *consumer(void *name) {
    for (;;) {
        pthread_mutex_lock(&lock);
        while (count == 0)
            pthread_cond_wait(&not_empty, &lock); // nothing to take: blocked, using no CPU
        int item = buffer[out];
        out = (out + 1) % kSlots;
        count--;
        pthread_cond_signal(&not_full);
        pthread_mutex_unlock(&lock);
        if (item == 0)
            return nullptr;
        work_for(0.030); // outside the lock: the other consumer can take the next item meanwhile
        printf("%s finished item %d\n", static_cast<const char *>(name), item);
    }
}

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    pthread_t threads[3];
    const char *names[3] = {"producer", "consumer-1", "consumer-2"};
    for (int i = 0; i < 3; i++) {
        if (pthread_create(&threads[i], nullptr, i == 0 ? producer : consumer,
                           const_cast<char *>(names[i])) != 0) {
            perror("prodcons: pthread_create");
            return 1;
        }
        pthread_setname_np(threads[i], names[i]); // the name the kernel shows for it
    }
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    puts("all items consumed");
    return 0;
}
