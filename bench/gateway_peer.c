// SPDX-License-Identifier: GPL-3.0-or-later
// The reference for bench_gateway: a minimal poller on libmodbus and libmosquitto doing the
// gateway's work. Every second it reads DETAILS holding registers from each device (one request
// per device) and publishes one JSON object per device to PREFIX/Dn/data with the read's time
// stamp, like the gateway's data message; QoS 0, libmosquitto's own network thread.
//   gateway_peer BROKER_PORT PORT,PORT,... DETAILS PREFIX SECONDS
#include <errno.h>
#include <modbus.h>
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static long long NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void SleepUntil(const struct timespec* at) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, at, NULL) != 0) {
  }
}

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const int brokerPort = atoi(argv[1]);
  int ports[1024];
  int devices = 0;
  for (char* p = strtok(argv[2], ","); p && devices < 1024; p = strtok(NULL, ",")) {
    ports[devices++] = atoi(p);
  }
  const int details = atoi(argv[3]);
  const char* prefix = argv[4];
  const int seconds = atoi(argv[5]);
  if (details < 1 || details > 125) return 2;

  mosquitto_lib_init();
  // One client id per process (its prefix): two with the same id would throw each other off.
  struct mosquitto* mosq = mosquitto_new(prefix, true, NULL);
  if (!mosq || mosquitto_connect(mosq, "127.0.0.1", brokerPort, 60) != MOSQ_ERR_SUCCESS) return 3;
  mosquitto_loop_start(mosq);

  modbus_t** ctx = calloc((size_t)devices, sizeof *ctx);
  for (int d = 0; d < devices; ++d) {
    ctx[d] = modbus_new_tcp("127.0.0.1", ports[d]);
    modbus_set_response_timeout(ctx[d], 1, 0);
    if (modbus_connect(ctx[d]) != 0) fprintf(stderr, "device %d: %s\n", d, modbus_strerror(errno));
  }
  uint16_t regs[125];
  char topic[256];
  char payload[4096];
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int cycle = 0; cycle < seconds; ++cycle) {
    for (int d = 0; d < devices; ++d) {
      const long long ts = NowMs();
      const int n = modbus_read_registers(ctx[d], 0, details, regs);
      const time_t secs = (time_t)(ts / 1000);
      struct tm tm;
      gmtime_r(&secs, &tm);
      int len = snprintf(payload, sizeof payload,
                         "{\"ts\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\",\"seq\":%d,"
                         "\"structure\":\"D%d\",\"values\":{",
                         tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec, (int)(ts % 1000), cycle + 1, d);
      for (int i = 0; n == details && i < details; ++i) {
        len += snprintf(payload + len, sizeof payload - (size_t)len, "%s\"P%d\":%u", i ? "," : "",
                        i, regs[i]);
      }
      len += snprintf(payload + len, sizeof payload - (size_t)len, "}}");
      snprintf(topic, sizeof topic, "%s/D%d/data", prefix, d);
      mosquitto_publish(mosq, NULL, topic, len, payload, 0, false);
    }
    next.tv_sec += 1;
    SleepUntil(&next);
  }
  for (int d = 0; d < devices; ++d) {
    modbus_close(ctx[d]);
    modbus_free(ctx[d]);
  }
  free(ctx);
  mosquitto_disconnect(mosq);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  mosquitto_lib_cleanup();
  return 0;
}
