# Sourced by the rigs. A rig's server stands for another machine, so load on
# the cores the tests run on must not hold it up: "${another_machine[@]}"
# before its command puts the server and every process it starts in the
# lowest real-time class, ahead of every ordinary process. Where that is not
# allowed it is empty, and the server starts as an ordinary process.
another_machine=()
if chrt --rr 1 true 2>/dev/null; then
    another_machine=(chrt --rr 1)
fi
