/*
 * Reads the packets announced by a vmnet event and passes them one by one to the program's deliver
 * function. The event's estimate is cut into batches, and each batch allocates its own descriptors
 * and buffers, makes one vmnet_read call and frees everything before the next begins. A failed
 * batch is reported and dropped without stopping later ones.
 */
#include <cstdio>
#include <cstdlib>

#include "common/daemon.h"

void _on_vmnet_packets_available(interface_ref interface, int64_t count, int64_t max_bytes,
                                 deliver_packet_fn deliver, void *context) {
  debug_printf("DEBUG| Receiving from VMNET (buffer for %lld packets, max: %lld bytes)\n",
               static_cast<long long>(count), static_cast<long long>(max_bytes));
  // Zeroing lets the cleanup loop tell descriptors that were never prepared by their null
  // vm_pkt_iov.
  auto *pdv = static_cast<struct vmpktdesc *>(calloc(static_cast<size_t>(count),
                                                     sizeof(struct vmpktdesc)));
  if (pdv == nullptr) {
    perror("calloc(estim_count, sizeof(struct vmpktdesc)");
    return;
  }
  bool prepared = true;
  for (int64_t i = 0; i < count && prepared; i++) {
    pdv[i].vm_pkt_size = static_cast<size_t>(max_bytes);
    pdv[i].vm_pkt_iovcnt = 1;
    pdv[i].vm_flags = 0;
    pdv[i].vm_pkt_iov = static_cast<struct iovec *>(malloc(sizeof(struct iovec)));
    if (pdv[i].vm_pkt_iov == nullptr) {
      perror("malloc(sizeof(struct iovec))");
      prepared = false;
      break;
    }
    void *buffer = malloc(static_cast<size_t>(max_bytes));
    if (buffer == nullptr) {
      perror("malloc(max_bytes)");
      // malloc leaves the iovec undefined, so the base is nulled for the cleanup loop to free
      // harmlessly.
      pdv[i].vm_pkt_iov->iov_base = nullptr;
      pdv[i].vm_pkt_iov->iov_len = 0;
      prepared = false;
      break;
    }
    pdv[i].vm_pkt_iov->iov_base = buffer;
    pdv[i].vm_pkt_iov->iov_len = static_cast<size_t>(max_bytes);
  }
  if (prepared) {
    // Goes in as the number of descriptors and comes back as the number of packets read, which
    // bounds the delivery loop.
    int received = static_cast<int>(count);
    vmnet_return_t status = vmnet_read(interface, pdv, &received);
    print_vmnet_status(__FUNCTION__, status);
    if (status != VMNET_SUCCESS) {
      perror("vmnet_read");
    } else {
      debug_printf("DEBUG| Received from VMNET: %d packets (buffer was prepared for %lld packets)\n",
                   received, static_cast<long long>(count));
      for (int i = 0; i < received; i++) {
        auto *bytes = static_cast<unsigned char *>(pdv[i].vm_pkt_iov->iov_base);
        // The buffer is freed once the batch ends, so deliver must not keep the pointer. False
        // drops the rest of this batch only.
        if (!deliver(context, i, pdv[i].vm_pkt_size, bytes)) break;
      }
    }
  }
  for (int64_t i = 0; i < count; i++) {
    if (pdv[i].vm_pkt_iov != nullptr) free(pdv[i].vm_pkt_iov->iov_base);
    free(pdv[i].vm_pkt_iov);
  }
  free(pdv);
}

void handle_vmnet_event(interface_ref interface, xpc_object_t event, int64_t max_bytes,
                        deliver_packet_fn deliver, void *context) {
  auto estim_count = static_cast<int64_t>(
      xpc_dictionary_get_uint64(event, vmnet_estimated_packets_available_key));
  // An estimate of 70 gives q=2 and r=6, so reads of 32, 32 and 6; an estimate of 0 reads nothing.
  int64_t q = estim_count / MAX_PACKET_COUNT_AT_ONCE;
  int64_t r = estim_count % MAX_PACKET_COUNT_AT_ONCE;
  debug_printf("DEBUG| estim_count=%lld, dividing by MAX_PACKET_COUNT_AT_ONCE=%d; q=%lld, r=%lld\n",
               static_cast<long long>(estim_count), MAX_PACKET_COUNT_AT_ONCE,
               static_cast<long long>(q), static_cast<long long>(r));
  for (int64_t i = 0; i < q; i++) {
    _on_vmnet_packets_available(interface, MAX_PACKET_COUNT_AT_ONCE, max_bytes, deliver, context);
  }
  if (r > 0) _on_vmnet_packets_available(interface, r, max_bytes, deliver, context);
}
