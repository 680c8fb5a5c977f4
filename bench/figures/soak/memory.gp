set terminal pngcairo size 1000,560 font 'sans,10'
set output 'memory.png'
set title 'Client memory over the soak run (first sample after the warm-up)'
set xlabel 'minutes since the first sample'
set ylabel 'MiB'
set yrange [0:*]
set grid
set key outside right top
plot 'memory.dat' using 1:2 with linespoints pt 7 lw 2 title 'PSS', \
     'memory.dat' using 1:3 with linespoints pt 5 lw 2 title 'tree-unique resident', \
     'memory.dat' using 1:4 with linespoints pt 9 lw 2 title 'private'
