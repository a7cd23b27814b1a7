# Sourced by the benchmarks: `fill DB ROWS` makes a database of shop-like rows (numbers, hashes,
# short texts and times, about 140 bytes of dump each) by SQL. Needs a function `sql` that runs
# the client with the connection arguments.
fill() {
    local db=$1 rows=$2 step=500000 from
    sql -e "CREATE DATABASE $db"
    sql -D "$db" -e "CREATE TABLE orders (id INT PRIMARY KEY, token CHAR(32), digest CHAR(40),
        customer VARCHAR(60), amount DECIMAL(12,2), placed DATETIME)"
    for ((from = 1; from <= rows; from += step)); do
        local to=$((from + step - 1))
        ((to <= rows)) || to=$rows
        sql -D "$db" -e "INSERT INTO orders SELECT seq, MD5(seq), SHA1(seq * 7),
            CONCAT('customer ', seq % 9973, ' ', ELT(1 + seq % 5, 'north', 'south', 'east', 'west', 'online')),
            (seq % 100000) / 100, FROM_UNIXTIME(1600000000 + seq * 13) FROM seq_${from}_to_${to}"
    done
}
