set terminal pngcairo size 1000,560 font 'sans,10'
set output 'alerts.png'
set title 'Alert delay of every alert (chaos run; grey: the faults)'
set xlabel 'minutes since the first post'
set ylabel 'delay from post to sound (s)'
set logscale y
set yrange [0.09:*]
set object 1 rect from 1.049, graph 0 to 1.305, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 1 'kill' at 1.049, graph 0.97 font 'sans,7' front
set object 2 rect from 2.413, graph 0 to 2.746, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 2 '503' at 2.413, graph 0.97 font 'sans,7' front
set object 3 rect from 3.302, graph 0 to 3.635, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 3 'stall' at 3.302, graph 0.97 font 'sans,7' front
set object 4 rect from 4.141, graph 0 to 4.641, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 4 'slow' at 4.141, graph 0.97 font 'sans,7' front
set object 5 rect from 5.276, graph 0 to 5.442, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 5 'network' at 5.276, graph 0.97 font 'sans,7' front
set object 6 rect from 6.303, graph 0 to 6.353, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 6 'renderer' at 6.303, graph 0.97 font 'sans,7' front
set object 7 rect from 7.517, graph 0 to 7.767, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 7 'hang' at 7.517, graph 0.97 font 'sans,7' front
set object 8 rect from 8.287, graph 0 to 8.668, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 8 'logout' at 8.287, graph 0.97 font 'sans,7' front
set object 9 rect from 9.038, graph 0 to 11.255, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 9 'suspend' at 9.038, graph 0.97 font 'sans,7' front
set object 10 rect from 11.753, graph 0 to 11.894, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 10 'sound' at 11.753, graph 0.97 font 'sans,7' front
set object 11 rect from 12.524, graph 0 to 12.716, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 11 'screen' at 12.524, graph 0.97 font 'sans,7' front
set object 12 rect from 13.943, graph 0 to 14.486, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 12 'kill' at 13.943, graph 0.97 font 'sans,7' front
set object 13 rect from 15.416, graph 0 to 15.750, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 13 '503' at 15.416, graph 0.97 font 'sans,7' front
set object 14 rect from 16.122, graph 0 to 16.456, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 14 'stall' at 16.122, graph 0.97 font 'sans,7' front
set object 15 rect from 16.968, graph 0 to 17.468, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 15 'slow' at 16.968, graph 0.97 font 'sans,7' front
set object 16 rect from 17.796, graph 0 to 17.963, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 16 'network' at 17.796, graph 0.97 font 'sans,7' front
set object 17 rect from 18.777, graph 0 to 18.827, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 17 'renderer' at 18.777, graph 0.97 font 'sans,7' front
set object 18 rect from 20.056, graph 0 to 20.306, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 18 'hang' at 20.056, graph 0.97 font 'sans,7' front
set object 19 rect from 20.773, graph 0 to 21.156, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 19 'logout' at 20.773, graph 0.97 font 'sans,7' front
set object 20 rect from 21.700, graph 0 to 24.347, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 20 'suspend' at 21.700, graph 0.97 font 'sans,7' front
set object 21 rect from 24.763, graph 0 to 24.900, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 21 'sound' at 24.763, graph 0.97 font 'sans,7' front
set object 22 rect from 26.198, graph 0 to 26.373, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 22 'screen' at 26.198, graph 0.97 font 'sans,7' front
set object 23 rect from 27.263, graph 0 to 27.538, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 23 'kill' at 27.263, graph 0.97 font 'sans,7' front
set object 24 rect from 28.259, graph 0 to 28.593, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 24 '503' at 28.259, graph 0.97 font 'sans,7' front
set object 25 rect from 29.027, graph 0 to 29.360, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 25 'stall' at 29.027, graph 0.97 font 'sans,7' front
set object 26 rect from 29.727, graph 0 to 30.227, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 26 'slow' at 29.727, graph 0.97 font 'sans,7' front
set object 27 rect from 30.394, graph 0 to 30.561, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 27 'network' at 30.394, graph 0.97 font 'sans,7' front
set object 28 rect from 31.524, graph 0 to 31.574, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 28 'renderer' at 31.524, graph 0.97 font 'sans,7' front
set object 29 rect from 32.448, graph 0 to 32.697, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 29 'hang' at 32.448, graph 0.97 font 'sans,7' front
set object 30 rect from 33.453, graph 0 to 33.833, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 30 'logout' at 33.453, graph 0.97 font 'sans,7' front
set object 31 rect from 34.622, graph 0 to 36.648, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 31 'suspend' at 34.622, graph 0.97 font 'sans,7' front
set object 32 rect from 37.083, graph 0 to 37.221, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 32 'sound' at 37.083, graph 0.97 font 'sans,7' front
set object 33 rect from 37.897, graph 0 to 38.043, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 33 'screen' at 37.897, graph 0.97 font 'sans,7' front
set object 34 rect from 39.284, graph 0 to 39.943, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 34 'kill' at 39.284, graph 0.97 font 'sans,7' front
set object 35 rect from 40.349, graph 0 to 40.682, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 35 '503' at 40.349, graph 0.97 font 'sans,7' front
set object 36 rect from 41.488, graph 0 to 41.821, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 36 'stall' at 41.488, graph 0.97 font 'sans,7' front
set object 37 rect from 42.286, graph 0 to 42.786, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 37 'slow' at 42.286, graph 0.97 font 'sans,7' front
set object 38 rect from 42.959, graph 0 to 43.126, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 38 'network' at 42.959, graph 0.97 font 'sans,7' front
set object 39 rect from 44.274, graph 0 to 44.324, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 39 'renderer' at 44.274, graph 0.97 font 'sans,7' front
set object 40 rect from 44.793, graph 0 to 45.043, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 40 'hang' at 44.793, graph 0.97 font 'sans,7' front
set object 41 rect from 45.545, graph 0 to 45.927, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 41 'logout' at 45.545, graph 0.97 font 'sans,7' front
set object 42 rect from 46.825, graph 0 to 50.226, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 42 'suspend' at 46.825, graph 0.97 font 'sans,7' front
set object 43 rect from 50.642, graph 0 to 50.792, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 43 'sound' at 50.642, graph 0.97 font 'sans,7' front
set object 44 rect from 52.177, graph 0 to 52.370, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 44 'screen' at 52.177, graph 0.97 font 'sans,7' front
set object 45 rect from 53.549, graph 0 to 54.094, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 45 'kill' at 53.549, graph 0.97 font 'sans,7' front
set object 46 rect from 54.629, graph 0 to 54.963, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 46 '503' at 54.629, graph 0.97 font 'sans,7' front
set object 47 rect from 55.759, graph 0 to 56.093, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 47 'stall' at 55.759, graph 0.97 font 'sans,7' front
set object 48 rect from 57.247, graph 0 to 57.747, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 48 'slow' at 57.247, graph 0.97 font 'sans,7' front
set object 49 rect from 57.972, graph 0 to 58.139, graph 1 behind fillcolor rgb '#e8e8e8' fillstyle solid noborder
set label 49 'network' at 57.972, graph 0.97 font 'sans,7' front
set grid
set key outside right top
plot 'alerts.dat' index 0 using 1:2 with points pt 5 ps 0.9 title 'outside faults', \
     'alerts.dat' index 1 using 1:2 with points pt 7 ps 0.9 title 'in or after 503', \
     'alerts.dat' index 2 using 1:2 with points pt 9 ps 0.9 title 'in or after hang', \
     'alerts.dat' index 3 using 1:2 with points pt 11 ps 0.9 title 'in or after kill', \
     'alerts.dat' index 4 using 1:2 with points pt 13 ps 0.9 title 'in or after logout', \
     'alerts.dat' index 5 using 1:2 with points pt 15 ps 0.9 title 'in or after network', \
     'alerts.dat' index 6 using 1:2 with points pt 5 ps 0.9 title 'in or after renderer', \
     'alerts.dat' index 7 using 1:2 with points pt 7 ps 0.9 title 'in or after screen', \
     'alerts.dat' index 8 using 1:2 with points pt 9 ps 0.9 title 'in or after slow', \
     'alerts.dat' index 9 using 1:2 with points pt 11 ps 0.9 title 'in or after sound', \
     'alerts.dat' index 10 using 1:2 with points pt 13 ps 0.9 title 'in or after stall', \
     'alerts.dat' index 11 using 1:2 with points pt 15 ps 0.9 title 'in or after suspend', \
     'alerts.dat' index 12 using 1:2 with points pt 5 ps 0.9 title '0 s: a call rang already', \
     0.7 with lines dt 2 lw 2 lc rgb '#1a7f37' title 'target, median 0.7 s', \
     1.2 with lines dt 4 lw 2 lc rgb '#cf222e' title 'target, worst 1.2 s'
