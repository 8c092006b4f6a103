// ippsAdd_32f_I and ippsMul_32f_I of one processor-level copy of qtxIpp, as
// plain loops. Kept apart from the other operations because the SSE3 copy
// builds these two for SSE2 (qtxIppSse3AddMul_sse2.cpp).

IppStatus ippsAdd_32f_I(const Ipp32f* src, Ipp32f* srcDst, int len) {
  if (!src || !srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = srcDst[i] + src[i];
  return kStatusOk;
}

IppStatus ippsMul_32f_I(const Ipp32f* src, Ipp32f* srcDst, int len) {
  if (!src || !srcDst) return kStatusNullPointer;
  if (len < 1) return kStatusBadLength;
  for (int i = 0; i < len; ++i) srcDst[i] = srcDst[i] * src[i];
  return kStatusOk;
}
