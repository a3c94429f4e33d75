# Sourced by the card tests: the environment a host process needs for the
# issued SoftHSM2 card in $CARD (the demo's token store, configuration and
# PIN file). The PIN travels in the environment only, never on a command line.
export SOFTHSM2_CONF="$CARD/softhsm2.conf"
MODULE=${ZUL_SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
export ZUL_CONFIG="$MODULE|10004|DEMOAPP|OPER|"
ZUL_PIN=$(cat "$CARD/pin.txt")
export ZUL_PIN
