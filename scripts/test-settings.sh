# Test values of the two secret build settings, shared by the test and demo
# builds. Deployed builds pass their own values; these are public.
ZUL_TEST_PACK_KEY=00112233445566778899aabbccddeeff
ZUL_TEST_EQUIPID_ROUND_KEYS=
