/* A stand-in for libasound's sequencer calls, preloaded into a program (LD_PRELOAD) on a machine
 * with no ALSA sequencer (no /dev/snd/seq): opening succeeds with a handle of its own, clients,
 * ports and queues get ids, events sent go nowhere and none ever arrive (the poll descriptor is
 * a pipe nobody writes to), and there are no other clients to list. Only the calls that take a
 * sequencer handle are replaced; the accessors of libasound's info records stay libasound's.
 *
 *   cc -shared -fPIC -O2 -o alsa-seq-standin.so alsa-seq-standin.c
 *   LD_PRELOAD=$PWD/alsa-seq-standin.so program ...
 *
 * No ALSA headers are needed: the handle and the records are opaque here. */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct standin_seq
{
    int client;
    int next_port;
    int pipe_fds[2];
} standin_seq;

/* The kernel's records behind snd_seq_queue_tempo_t and snd_seq_queue_status_t. */
typedef struct
{
    int queue;
    unsigned int tempo;
    int ppq;
    unsigned int skew_value;
    unsigned int skew_base;
    char reserved[24];
} standin_queue_tempo;

typedef struct
{
    int queue;
    unsigned int tick;
    struct { unsigned int tv_sec, tv_nsec; } time;
    int running;
    int flags;
    char reserved[64];
} standin_queue_status;

#define MAX_QUEUES 8
static standin_queue_tempo queue_tempos[MAX_QUEUES];
static int next_queue = 0;
static int next_client = 128;

EXPORT int snd_seq_open(void **handle, const char *name, int streams, int mode)
{
    (void) name; (void) streams; (void) mode;
    standin_seq *seq = calloc(1, sizeof *seq);
    if (!seq)
        return -ENOMEM;
    if (pipe(seq->pipe_fds) != 0) {
        free(seq);
        return -errno;
    }
    seq->client = __atomic_fetch_add(&next_client, 1, __ATOMIC_SEQ_CST);
    *handle = seq;
    return 0;
}

EXPORT int snd_seq_close(void *handle)
{
    standin_seq *seq = handle;
    if (seq) {
        close(seq->pipe_fds[0]);
        close(seq->pipe_fds[1]);
        free(seq);
    }
    return 0;
}

EXPORT int snd_seq_client_id(void *handle) { return handle ? ((standin_seq *) handle)->client : -EINVAL; }
EXPORT int snd_seq_set_client_name(void *handle, const char *name) { (void) handle; (void) name; return 0; }

EXPORT int snd_seq_poll_descriptors_count(void *handle, short events) { (void) handle; (void) events; return 1; }
EXPORT int snd_seq_poll_descriptors(void *handle, struct pollfd *pfds, unsigned int space, short events)
{
    standin_seq *seq = handle;
    if (!seq || space < 1)
        return 0;
    pfds[0].fd = seq->pipe_fds[0];
    pfds[0].events = events ? events : POLLIN;
    pfds[0].revents = 0;
    return 1;
}

EXPORT int snd_seq_alloc_queue(void *handle)
{
    (void) handle;
    int q = __atomic_fetch_add(&next_queue, 1, __ATOMIC_SEQ_CST);
    if (q >= MAX_QUEUES)
        return -ENOMEM;
    queue_tempos[q].queue = q;
    queue_tempos[q].tempo = 500000;
    queue_tempos[q].ppq = 96;
    queue_tempos[q].skew_value = 0x10000;
    queue_tempos[q].skew_base = 0x10000;
    return q;
}
EXPORT int snd_seq_free_queue(void *handle, int q) { (void) handle; (void) q; return 0; }
EXPORT int snd_seq_get_queue_tempo(void *handle, int q, void *tempo)
{
    (void) handle;
    if (q < 0 || q >= MAX_QUEUES)
        return -EINVAL;
    memcpy(tempo, &queue_tempos[q], sizeof queue_tempos[q]);
    return 0;
}
EXPORT int snd_seq_set_queue_tempo(void *handle, int q, void *tempo)
{
    (void) handle;
    if (q < 0 || q >= MAX_QUEUES)
        return -EINVAL;
    memcpy(&queue_tempos[q], tempo, sizeof queue_tempos[q]);
    queue_tempos[q].queue = q;
    if (queue_tempos[q].skew_base == 0)
        queue_tempos[q].skew_base = 0x10000;
    return 0;
}
EXPORT int snd_seq_get_queue_status(void *handle, int q, void *status)
{
    (void) handle;
    standin_queue_status s;
    memset(&s, 0, sizeof s);
    s.queue = q;
    memcpy(status, &s, sizeof s);
    return 0;
}
EXPORT int snd_seq_set_queue_timer(void *handle, int q, void *timer) { (void) handle; (void) q; (void) timer; return 0; }
EXPORT int snd_seq_control_queue(void *handle, int q, int type, int value, void *ev)
{
    (void) handle; (void) q; (void) type; (void) value; (void) ev;
    return 0;
}

EXPORT int snd_seq_create_simple_port(void *handle, const char *name, unsigned int caps, unsigned int type)
{
    (void) name; (void) caps; (void) type;
    standin_seq *seq = handle;
    return seq ? seq->next_port++ : -EINVAL;
}
EXPORT int snd_seq_delete_simple_port(void *handle, int port) { (void) handle; (void) port; return 0; }
/* A port of one's own: its record stays as the caller cleared it (libasound's *_alloca clears). */
EXPORT int snd_seq_get_port_info(void *handle, int port, void *info)
{
    (void) info;
    standin_seq *seq = handle;
    return (seq && port >= 0 && port < seq->next_port) ? 0 : -ENOENT;
}
EXPORT int snd_seq_set_port_info(void *handle, int port, void *info) { (void) handle; (void) port; (void) info; return 0; }
EXPORT int snd_seq_get_any_client_info(void *handle, int client, void *info) { (void) handle; (void) client; (void) info; return -ENOENT; }
EXPORT int snd_seq_get_any_port_info(void *handle, int client, int port, void *info)
{
    (void) handle; (void) client; (void) port; (void) info;
    return -ENOENT;
}
EXPORT int snd_seq_query_next_client(void *handle, void *info) { (void) handle; (void) info; return -ENOENT; }
EXPORT int snd_seq_query_next_port(void *handle, void *info) { (void) handle; (void) info; return -ENOENT; }
EXPORT int snd_seq_query_port_subscribers(void *handle, void *subs) { (void) handle; (void) subs; return -ENOENT; }
EXPORT int snd_seq_subscribe_port(void *handle, void *sub) { (void) handle; (void) sub; return 0; }
EXPORT int snd_seq_unsubscribe_port(void *handle, void *sub) { (void) handle; (void) sub; return 0; }

EXPORT int snd_seq_event_output(void *handle, void *ev) { (void) handle; (void) ev; return 0; }
EXPORT int snd_seq_event_output_direct(void *handle, void *ev) { (void) handle; (void) ev; return 0; }
EXPORT int snd_seq_drain_output(void *handle) { (void) handle; return 0; }
EXPORT int snd_seq_drop_output(void *handle) { (void) handle; return 0; }
EXPORT int snd_seq_drop_input(void *handle) { (void) handle; return 0; }
EXPORT int snd_seq_remove_events(void *handle, void *rmp) { (void) handle; (void) rmp; return 0; }
EXPORT int snd_seq_event_input(void *handle, void **ev)
{
    (void) handle;
    if (ev)
        *ev = NULL;
    return -EAGAIN;
}
EXPORT int snd_seq_event_input_pending(void *handle, int fetch) { (void) handle; (void) fetch; return 0; }
