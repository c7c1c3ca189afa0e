// pace.cpp - the terminal display's images sized to what the terminal takes: the largest
// multiple of the picture it shows at 60 frames a second or more, found by counting.
#include <algorithm>

#include "encode.h"

static const int64_t second = 1000000000, longest = 64 * second;

int termpaced(termpace &p, int fits, int64_t now) {
  if (fits < 1) return fits;
  if (p.fixed) return std::min(p.fixed, fits);
  if (!p.multiple) p.multiple = fits;
  p.multiple = std::min(p.multiple, fits);
  if (!p.from) p.from = now;
  p.offered++;
  if (now - p.from < second) return p.multiple;
  int &k = p.multiple;
  double share = double(p.taken) / p.offered;
  bool keeps = share * 7 >= 6, all = share >= 0.95;
  auto known = [&](int m) { return m >= 1 && m <= fits && p.sharedat[m] && now - p.sharedat[m] < 30 * second; };
  p.share[k] = share, p.sharedat[k] = now;
  if (!keeps && p.trying) {  // the larger one failed: back, and a longer wait before the next try
    p.wait = std::min(2 * p.wait, longest);
    k--, p.upat = now + p.wait;
  } else if (!keeps && known(k + 1) && share < p.share[k + 1] + 0.05) {  // the smaller did no better
    k++, p.upat = now + p.wait;
  } else if (!keeps && k > 1 && !(known(k - 1) && p.share[k - 1] < share + 0.05)) {
    k--, p.upat = now + p.wait;
  } else if (keeps && p.trying) {
    p.wait = 2 * second;
  }
  p.trying = false;
  if (keeps && all && now >= p.upat && k < fits) k++, p.trying = true;
  p.from = now, p.offered = p.taken = 0;
  return k;
}

bool termpaceready(termpace &p, int64_t now) {
  if (p.answering && p.waiting > 0 && now - p.since > second) p.answering = false, p.waiting = 0;
  return !p.answering || p.waiting < 2;
}

void termpacesent(termpace &p, int64_t now) {
  if (!p.answering) p.taken++;  // the one before was read whole, or this one could not be sent
  if (!p.waiting) p.since = now;
  p.waiting++;
}

void termpaceanswered(termpace &p, int n, int64_t now) {
  if (n <= 0) return;
  if (!p.answering) p.answering = true, p.waiting = 0;
  p.waiting = std::max(0, p.waiting - n);
  p.since = now;
  p.taken += n;
}
