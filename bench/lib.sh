# Shared by the benchmark scripts (sourced, not run).

# A free TCP port on the loopback.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits (up to 10 s) until something listens on the loopback port given.
wait_port() {
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# The benchmarks' own clean-ups. On ext4 without a journal a new file's inode is looked for past
# every inode freed in its group in the last 60 s (360 s while the inode table is not yet written
# back), so a run that makes files right after another run deleted thousands would pay for that
# run's clean-up (a third of the server's CPU at intake). A clean-up writes the freed inodes back
# and notes its time here; a run that makes many files waits the minute out first.
freed_stamp=/tmp/korvane-bench-freed
note_freed() {
    sync
    touch "$freed_stamp"
}
settle_freed() {
    [[ -e "$freed_stamp" ]] || return 0
    local age=$(($(date +%s) - $(stat -c %Y "$freed_stamp")))
    if ((age < 61)); then
        echo "waiting $((61 - age)) s for the last run's deleted files to settle" >&2
        sleep $((61 - age))
    fi
}

# The value of KEY=value in the line on standard input ("?" when it is not there), from the
# report lines of cpu_watch and tls_bench.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" | tail -1 | grep . || echo "?"; }

# A / B with the decimals given ("?" when either is not a number or B is 0).
ratio() {
    awk -v a="$1" -v b="$2" -v d="${3:-2}" \
        'BEGIN { if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.*f", d, a / b; else printf "?" }'
}

# The pid of Postfix's master process (the top of all its processes), empty when it is not running.
postfix_master() {
    local file
    file="$(postconf -h queue_directory 2>/dev/null)/pid/master.pid"
    [[ -r "$file" ]] && awk '{print $1; exit}' "$file"
}

# Waits (up to 5 minutes) until Postfix has delivered N messages into ~bench/Maildir/new and its
# queue is empty, then a quiet second, so that the next run does not share the machine with
# Postfix's deliveries after its 250s.
postfix_drain() {
    for _ in $(seq 1500); do
        [[ $(find ~bench/Maildir/new -type f 2>/dev/null | wc -l) -ge $1 ]] &&
            mailq 2>/dev/null | grep -q "empty" && break
        sleep 0.2
    done
    sleep 1
}
